; An enabling store that leads into a routine the NMI handler shares: the
; main line calls $8030 with NMI off, whose store turns NMI on and runs on
; into $8035, which the handler calls. The main line's return point gains NMI
; on from the shared exit; the handler's return point does not.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        jsr $8030               ; $8002 M8X8, NMI off
idle:   bra idle                ; $8005
nmi:    jsr $8035               ; $8007 the four native modes
        rti                     ; $800A
        at $8030
        lda #$81                ; $8030
        sta $4200               ; $8032 turns NMI on
        inx                     ; $8035 shared with the handler
        rts                     ; $8036
shape_vectors
