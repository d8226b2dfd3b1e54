; A program whose NMI handler overruns a frame once: the reset code turns NMI
; on and idles; the first NMI runs a loop of some 1.7 frames, so the next NMI
; is taken inside it, and that second handler returns at once. Its RTI
; restores a context of the handler itself, which is outside the NMI return
; set, so the run stops there (tests/images/nmi_overrun.cases, run by the
; case runner: a whole-program run that must stop).
.p816

FIRST_DONE = $0010      ; 1 once the first NMI has begun its loop

.segment "CODE"
reset:
        sei
        clc
        xce                     ; native mode, 8-bit registers
        lda     #$80
        sta     $4200           ; NMI on
idle:   bra     idle

nmi:    sep     #$30            ; reached in any native mode; 8-bit from here
        lda     FIRST_DONE
        bne     short
        inc     FIRST_DONE
        ldy     #$50            ; 80 x 256 passes of DEX/BNE, 36 master clocks each
outer:  ldx     #$00
inner:  dex
        bne     inner
        dey
        bne     outer
short:  rti

.segment "HEADER"
        .byte   "PORTAVEL NMI OVERRUN "  ; title, 21 bytes
        .byte   $20, $00, $0A, $00, $02, $00, $00
        .word   $0000, $FFFF

.segment "VECTORS"
        .word   $FFFF, $FFFF, nmi, nmi, nmi, nmi, $FFFF, nmi    ; native
        .word   $FFFF, $FFFF, nmi, $FFFF, nmi, nmi, reset, nmi  ; emulation
