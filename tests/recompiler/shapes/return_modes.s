; A return point admitted in a second mode that no return of its call
; brings: the routine at $8040 calls $8030, whose RTS comes back at $8043 in
; M8X8, while the routine at $8050 jumps to $8043 in M16X16. The routine at
; $8040 is its JSR, the NOP and the RTS in M8X8 (3 contexts); the one at
; $8050 is its JMP, the NOP and the RTS in M16X16 (3).
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        lda #$80                ; $8002 M8X8
        sta $4200               ; $8004
        jsr $8040               ; $8007: returns at $800A in M8X8
        rep #$30                ; $800A
        .a16
        .i16
        jsr $8050               ; $800C: returns at $800F in M16X16
idle:   bra idle                ; $800F
nmi:    rti                     ; $8011
        at $8030
        rts                     ; $8030: back at $8043 in M8X8
        at $8040
        jsr $8030               ; $8040 M8X8
        nop                     ; $8043 M8X8, and M16X16 from $8050
        rts                     ; $8044
        at $8050
        jmp $8043               ; $8050 M16X16
shape_vectors
