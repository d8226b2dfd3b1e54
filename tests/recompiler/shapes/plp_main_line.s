; A PLP's next address admitted in a second mode that only the NMI handler
; reaches: the main line's PLP restores M8X8 alone, and the handler jumps to
; the same address in the mode it was entered in. The NMI facts follow a
; PLP to every mode admitted after it, so $8006 is on the main line in all
; four native modes; only the handler's own JMP ($800A) is off it.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        php                     ; $8002 M8X8
        rep #$30                ; $8003
        plp                     ; $8005 M16X16, restoring M8X8
here:   bra here                ; $8006 M8X8 (and the handler's modes)
        at $800A
nmi:    jmp here                ; $800A the four native modes
shape_vectors
