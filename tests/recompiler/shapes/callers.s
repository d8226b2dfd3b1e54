; JSL/RTL and JSR/RTS with several callers, a nested call among them.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        lda #$80                ; $8002 M8X8
        sta $4200               ; $8004
        jsl $018000             ; $8007
        jsl $018000             ; $800B
        jsr $8020               ; $800F
        jsr $8030               ; $8012
idle:   bra idle                ; $8015
nmi:    rti                     ; $8017
        at $8020
        jsr $8030               ; $8020: calls the routine below
        rts                     ; $8023
        at $8030
        iny                     ; $8030
        rts                     ; $8031
.segment "BANK01"
far_origin:
        jsr $8030               ; $01:8000: bank $01's own routine
        rtl                     ; $01:8003
        .res $30 - (* - far_origin), $EA
        inx                     ; $01:8030
        rts                     ; $01:8031
shape_vectors
