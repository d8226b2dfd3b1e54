; A routine that the main line and the NMI handler both call: the reset
; enables NMI and calls it, and the handler calls it too. Its exits hold NMI
; on, but only the main line's call has facts, so only its return point is
; a member; the handler's return point ($800F) and what follows stay outside.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        lda #$80                ; $8002 M8X8
        sta $4200               ; $8004 turns NMI on
        jsr $8020               ; $8007
idle:   bra idle                ; $800A
nmi:    jsr $8020               ; $800C the four native modes
        nop                     ; $800F
        rti                     ; $8010
        at $8020
        inx                     ; $8020
        rts                     ; $8021
shape_vectors
