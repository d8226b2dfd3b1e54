; A routine called once with NMI enabled and once with it disabled: its
; exits join both facts, so the second call's return point ($8012), and what
; runs on to the next enabling store ($8015, itself included), are members
; only through the join; paired with its own call it holds NMI disabled
; alone. The first call's return point, the disabling store at $800B, holds
; NMI enabled either way. The routine's nested JSR shows that a routine's
; exits follow each entry fact, whoever calls it.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        lda #$80                ; $8002 M8X8
        sta $4200               ; $8004 turns NMI on
        jsl $018000             ; $8007 NMI on
        stz $4200               ; $800B turns NMI off
        jsl $018000             ; $800E NMI off
        nop                     ; $8012
        lda #$81                ; $8013
        sta $4200               ; $8015 turns NMI on
idle:   bra idle                ; $8018
nmi:    rti                     ; $801A
.segment "BANK01"
far_origin:
        jsr $8010               ; $01:8000
        rtl                     ; $01:8003
        .res $10 - (* - far_origin), $EA
        inx                     ; $01:8010
        rts                     ; $01:8011
shape_vectors
