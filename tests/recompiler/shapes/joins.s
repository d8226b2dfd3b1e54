; Two ways into one instruction in two modes: a branch past a REP.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        lda #$80                ; $8002 M8X8
        sta $4200               ; $8004 NMI on
        lda $10                 ; $8007
        beq join                ; $8009
        rep #$30                ; $800B
        nop                     ; $800D M16X16
join:   stz $12                 ; $800E M8X8 and M16X16
idle:   bra idle                ; $8010
nmi:    rti                     ; $8012
shape_vectors
