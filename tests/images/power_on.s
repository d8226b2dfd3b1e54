; Power-on image: the reset vector points at $00:8123, where the program
; waits in an endless loop. Every interrupt vector points at a lone RTI.
; Image offsets: $0123 holds the loop (BRA -2 = $80 $FE), $0125 the RTI,
; $7FFC-$7FFD the reset vector ($23 $81).

.p816

.segment "CODE"
        .res    $0123, $FF              ; $00:8000-$00:8122 stay unused

reset:                                  ; $00:8123
        bra     reset

interrupt:                              ; $00:8125
        rti

.segment "VECTORS"
        ; native mode, $FFE0-$FFEF
        .word   $FFFF, $FFFF            ; reserved
        .word   interrupt               ; COP
        .word   interrupt               ; BRK
        .word   interrupt               ; ABORT
        .word   interrupt               ; NMI
        .word   $FFFF                   ; reserved
        .word   interrupt               ; IRQ
        ; emulation mode, $FFF0-$FFFF
        .word   $FFFF, $FFFF            ; reserved
        .word   interrupt               ; COP
        .word   $FFFF                   ; reserved
        .word   interrupt               ; ABORT
        .word   interrupt               ; NMI
        .word   reset                   ; RESET
        .word   interrupt               ; IRQ/BRK
