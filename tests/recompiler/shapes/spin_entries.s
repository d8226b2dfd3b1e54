; Waits on a flag that the NMI handler sets, of five kinds, each entered
; five ways with the same registers. The kinds: reads only with no
; internal cycle of their own (`LDA / BNE / JMP`), reads only closed by a
; taken branch, reads only with an internal cycle first (a NOP), one with a
; write and one with an I/O read. The ways in leave the S-CPU's last access
; speed as they do: falling through from a store to WRAM (8 master clocks),
; by a JSR (its pushes, 8), by a JMP after a store to MPYB (6, which starts
; the multiply unit) or after one to the serial port (12), and by a taken
; branch (an internal cycle, 6). Each way in writes its number (kind x 5 +
; way) to COMBO first. A kind's waits come one after the other, the first
; way in once more at their head, so that every way in arrives with the
; spin the one before proved. After every wait comes a general DMA; HDMA
; channel 0 transfers on a few lines of every frame.
.include "shape.inc"
FLAG  = $10
COMBO = $11
COPY  = $12
reset:  clc
        xce
        sep     #$30
        .a8
        .i8
        lda     #$80
        sta     $2100           ; forced blank: the PPU's lines pass unobserved
        stz     $4300           ; HDMA mode 0, A bus to B bus, direct
        lda     #$26
        sta     $4301           ; to WH0
        lda     #<hdma_table
        sta     $4302
        lda     #>hdma_table
        sta     $4303
        stz     $4304
        lda     #$01
        sta     $420C
        lda     #$80
        sta     $4200           ; NMI on
        jmp     main

; One wait through the JSR way in: its number, the flag cleared, then the
; JSR from the main loop itself (the same stack depth as the other ways in,
; whose routine the main loop calls).
.macro by_jsr number, wait
        lda     #number
        sta     COMBO
        lda     #$00
        sta     FLAG
        jsr     wait
        jsr     dma
.endmacro
.macro by_routine entry
        jsr     entry
        jsr     dma
.endmacro
; A kind's waits: the serial-port way first, then every way in, each after
; one that leaves another speed (only the two of 8 come after each other).
.macro kind_waits k
        by_routine .ident(.sprintf("k%d_serial", k))
        by_routine .ident(.sprintf("k%d_store", k))
        by_routine .ident(.sprintf("k%d_mpyb", k))
        by_jsr     k * 5 + 1, .ident(.sprintf("k%d_wait", k))
        by_routine .ident(.sprintf("k%d_serial", k))
        by_routine .ident(.sprintf("k%d_branch", k))
.endmacro

        at $8030
main:   kind_waits 0
        kind_waits 1
        kind_waits 2
        kind_waits 3
        kind_waits 4
        jmp     main

; A kind's block at $8400 + k x $40: the way in that falls through, the
; wait at +8, the branch's way in after it; then the two ways in by JMP.
.macro ways_in k
        .ident(.sprintf("k%d_branch", k)):
        lda     #k * 5 + 4
        sta     COMBO
        lda     #$00
        sta     FLAG
        bra     .ident(.sprintf("k%d_wait", k))
        .ident(.sprintf("k%d_mpyb", k)):
        lda     #k * 5 + 2
        sta     COMBO
        lda     #$00
        sta     FLAG
        sta     $4203           ; starts the multiply unit
        jmp     .ident(.sprintf("k%d_wait", k))
        .ident(.sprintf("k%d_serial", k)):
        lda     #k * 5 + 3
        sta     COMBO
        lda     #$00
        sta     FLAG
        sta     $4016           ; the serial port's latch, low
        jmp     .ident(.sprintf("k%d_wait", k))
.endmacro
.macro falls_through k
        .ident(.sprintf("k%d_store", k)):
        lda     #k * 5
        sta     COMBO
        lda     #$00
        sta     FLAG            ; falls through into the wait
.endmacro

        at $8400
        falls_through 0
k0_wait:                        ; $8408: reads only, no internal cycle
        lda     FLAG
        bne     @done
        jmp     k0_wait
@done:  rts
        ways_in 0

        at $8440
        falls_through 1
k1_wait:                        ; $8448: reads only, closed by a taken branch
        lda     FLAG
        beq     k1_wait
        rts
        ways_in 1

        at $8480
        falls_through 2
k2_wait:                        ; $8488: reads only, an internal cycle first
        nop
        lda     FLAG
        bne     @done
        jmp     k2_wait
@done:  rts
        ways_in 2

        at $84C0
        falls_through 3
k3_wait:                        ; $84C8: a write
        lda     FLAG
        sta     COPY
        beq     k3_wait
        rts
        ways_in 3

        at $8500
        falls_through 4
k4_wait:                        ; $8508: an I/O read (the divider's result)
        lda     $4214
        lda     FLAG
        beq     k4_wait
        rts
        ways_in 4

; A general DMA of four colours from ROM right after every wait.
        at $8600
dma:    stz     $2121
        stz     $4310           ; A bus to B bus, one register
        lda     #$22
        sta     $4311           ; to CGDATA
        lda     #<colours
        sta     $4312
        lda     #>colours
        sta     $4313
        stz     $4314
        lda     #$04
        sta     $4315
        stz     $4316
        lda     #$02
        sta     $420B
        rts

        at $8680
nmi:    inc     FLAG
        rti

colours:
        .byte   $1F, $00, $E0, $03
; Four lines of WH0 values a line apart, then 127-line waits.
hdma_table:
        .byte   $01, $10, $01, $20, $01, $30, $01, $40
        .byte   $7F, $50, $7F, $60, $00
shape_vectors
