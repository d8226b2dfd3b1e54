// The message loop of a modal window (see modal_loop.h).
#include "frontend/modal_loop.h"

// The loop waits for messages alone, so nothing else of the program runs
// until the window is gone.
ModalLoopEnd modal_loop_run(HWND window, const ModalLoopHooks* hooks)
{
    ModalLoopEnd end = {0, 0};
    void* user = hooks ? hooks->user : nullptr;
    MSG message;
    while (IsWindow(window)) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            end.quit = 1;
            end.quit_code = message.wParam;
            break;
        }
        if (got == -1) {
            break;
        }
        if (message.message == WM_KEYDOWN) {
            if (hooks && hooks->key && hooks->key(user, window, message.wParam)) {
                continue;
            }
            if (message.wParam == VK_ESCAPE) {
                DestroyWindow(window);
                continue;
            }
        }
        if (hooks && hooks->navigation && hooks->navigation(user, window, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (IsWindow(window)) {
        DestroyWindow(window);
    }
    return end;
}

void modal_loop_repost_quit(const ModalLoopEnd* end)
{
    if (end && end->quit) {
        PostQuitMessage(static_cast<int>(end->quit_code));
    }
}
