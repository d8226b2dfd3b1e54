; PHP/PLP pairs: one restoring two modes, one restoring one.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        lda #$80                ; $8002 M8X8
        sta $4200               ; $8004
        jsr $8020               ; $8007 M8X8
        rep #$30                ; $800A
        jsr $8020               ; $800C M16X16
        jsr $8030               ; $800F M16X16
idle:   bra idle                ; $8012
nmi:    rti                     ; $8014
        at $8020
        php                     ; $8020 M8X8, M16X16
        sep #$30                ; $8021
        plp                     ; $8023 M8X8, restoring either
        rts                     ; $8024 M8X8, M16X16
        at $8030
        php                     ; $8030 M16X16
        sep #$20                ; $8031
        plp                     ; $8033 M8X16, restoring M16X16
        rts                     ; $8034
shape_vectors
