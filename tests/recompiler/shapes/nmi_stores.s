; Stores that enable and disable NMI, and the join at return points: the
; routine at $8040 is called with NMI disabled and with it enabled.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        jsr $8040               ; $8002 NMI off
        lda #$80                ; $8005
        sta $4200               ; $8007 turns NMI on
        jsr $8020               ; $800A
        jsr $8040               ; $800D
        jsr $8030               ; $8010
idle:   bra idle                ; $8013
nmi:    rti                     ; $8015
        at $8020
        stz $4200               ; $8020 off
        inx                     ; $8023
        lda #$81                ; $8024
        sta $4200               ; $8026 on
        rts                     ; $8029
        at $8030
        lda #$01                ; $8030
        sta $4200               ; $8032 off
        rts                     ; $8035
        at $8040
        inx                     ; $8040
        rts                     ; $8041
shape_vectors
