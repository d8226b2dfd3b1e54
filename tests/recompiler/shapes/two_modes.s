; A routine entered in two modes that returns in each.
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
idle:   bra idle                ; $800F
nmi:    rti                     ; $8011
        at $8020
        inx                     ; $8020 M8X8, M16X16
        rts                     ; $8021
shape_vectors
