; A program whose sound program keeps every part of the APU busy that the
; APU's fast paths let wait: the timers, S-DSP register reads, echo writes
; that the S-SMP reads back from ARAM, and S-SMP writes into the sample that
; the S-DSP is playing. The S-CPU reads the answers on ports 1-3 between
; waits of its own, and sends a new command on port 0 now and then, which
; keys voice 1 on again. Compared in both modes by
; recompiler_modes_sound_paths (recompiler/mode_comparison.cmake).
.p816
COMMAND = $0200
LOOPS   = $0202   ; 16 bits
ANSWERS = $0204   ; $0204-$0206: ports 1-3 as last read
.include "sound_upload.inc"

.segment "CODE"
reset:  sei
        clc
        xce
        rep     #$30
        .a16
        .i16
        ldx     #$1FFF
        txs
        lda     #$0000
        tcd
        stz     LOOPS
        sep     #$20
        .a8
        lda     #$80
        sta     $2100           ; forced blank: every pixel a known black
        stz     $4200
        stz     COMMAND
        rep     #$20
        .a16
        jsl     sound_interface
        sep     #$20
        .a8
        lda     #$80
        sta     $4200           ; NMI on: its handler only returns
main:   lda     $2141
        sta     ANSWERS
        lda     $2142
        sta     ANSWERS+1
        lda     $2143
        sta     ANSWERS+2
        ldx     #$0100          ; a wait with no port read: the APU falls behind
wait:   dex
        bne     wait
        rep     #$20
        .a16
        inc     LOOPS
        lda     LOOPS
        and     #$003F
        sep     #$20
        .a8
        bne     main
        inc     COMMAND
        lda     COMMAND
        sta     $2140
        bra     main
nmi:    rti

; The upload image: one block at ARAM $0300 (the program, then the sample
; directory at $0500 and the sample at $0504), then the start at $0300.
.segment "BANK0E"
        at0e    $9000
upload_image:
        .word   spc_end - spc_start, $0300
; The sound program (SPC700, each S-DSP register written as MOV $F2,#register
; and MOV $F3,#value). Set-up: two voices of one looping sample, both with
; echo into a four-byte buffer at $2000 that is cleared first (the echo is
; heard once the FIR history holds only what was read from it); timer 0 at
; 500 Hz and timer 2 at 1 kHz; voice 0 keyed on for good; $A5 on port 3.
; Then, at every tick of timer 0: the tick count on port 1, voice 1's ENVX
; and voice 0's OUTX read (OUTX on port 2), ENDX read and cleared, the echo
; buffer read back, and the tick count written into the sample's data; at
; every pass timer 2's ticks counted; for every new value on port 0, voice 1
; keyed on, the value answered on port 3 and the echo writes turned on (an
; even value) or off (an odd one), so that the S-DSP steps that wait for the
; S-SMP's ARAM accesses wait over long spans, then over short ones.
spc_start:
        .byte   $8F, $6C, $F2, $8F, $20, $F3    ; FLG: running, echo writes off
        .byte   $8F, $5D, $F2, $8F, $05, $F3    ; DIR: the directory at $0500
        .byte   $8F, $0C, $F2, $8F, $50, $F3    ; MVOL L
        .byte   $8F, $1C, $F2, $8F, $50, $F3    ; MVOL R
        .byte   $8F, $00, $F2, $8F, $20, $F3    ; voice 0: VOL L, VOL R
        .byte   $8F, $01, $F2, $8F, $20, $F3
        .byte   $8F, $02, $F2, $8F, $00, $F3    ; pitch $0400
        .byte   $8F, $03, $F2, $8F, $04, $F3
        .byte   $8F, $04, $F2, $8F, $00, $F3    ; sample 0
        .byte   $8F, $05, $F2, $8F, $8F, $F3    ; ADSR: fastest attack, held at full
        .byte   $8F, $06, $F2, $8F, $E0, $F3
        .byte   $8F, $10, $F2, $8F, $40, $F3    ; voice 1: VOL L, VOL R
        .byte   $8F, $11, $F2, $8F, $10, $F3
        .byte   $8F, $12, $F2, $8F, $00, $F3    ; pitch $0800
        .byte   $8F, $13, $F2, $8F, $08, $F3
        .byte   $8F, $14, $F2, $8F, $00, $F3    ; sample 0
        .byte   $8F, $15, $F2, $8F, $FF, $F3    ; ADSR: fastest attack, fast decay
        .byte   $8F, $16, $F2, $8F, $0A, $F3    ; ... to silence
        .byte   $E8, $00                        ; MOV A,#$00
        .byte   $CD, $00                        ; MOV X,#$00
spc_clear:
        .byte   $D5, $00, $20                   ; MOV !$2000+X,A
        .byte   $3D                             ; INC X
        .byte   $C8, $04                        ; CMP X,#$04
        .byte   $D0, <(spc_clear - (* + 1))     ; BNE spc_clear
        .byte   $8F, $6D, $F2, $8F, $20, $F3    ; ESA: the echo buffer at $2000
        .byte   $8F, $7D, $F2, $8F, $00, $F3    ; EDL 0: four bytes
        .byte   $8F, $4D, $F2, $8F, $03, $F3    ; EON: voices 0 and 1
        .byte   $8F, $6C, $F2, $8F, $00, $F3    ; FLG: echo writes on
        .byte   $CD, $00                        ; MOV X,#$00
spc_settle:                                     ; until the FIR history holds only known echo
        .byte   $1D                             ; DEC X
        .byte   $D0, <(spc_settle - (* + 1))    ; BNE spc_settle
        .byte   $8F, $0F, $F2, $8F, $7F, $F3    ; FIR C0
        .byte   $8F, $0D, $F2, $8F, $40, $F3    ; EFB
        .byte   $8F, $2C, $F2, $8F, $30, $F3    ; EVOL L
        .byte   $8F, $3C, $F2, $8F, $30, $F3    ; EVOL R
        .byte   $8F, $10, $FA                   ; MOV $FA,#$10: timer 0 at 500 Hz
        .byte   $8F, $40, $FC                   ; MOV $FC,#$40: timer 2 at 1 kHz
        .byte   $8F, $05, $F1                   ; MOV $F1,#$05: timers 0 and 2 on
        .byte   $8F, $4C, $F2, $8F, $01, $F3    ; KON voice 0
        .byte   $E4, $F4                        ; MOV A,$F4
        .byte   $C4, $02                        ; MOV $02,A: the last command
        .byte   $8F, $00, $03                   ; MOV $03,#$00: timer 0's ticks
        .byte   $8F, $00, $09                   ; MOV $09,#$00: timer 2's ticks
        .byte   $8F, $A5, $F7                   ; MOV $F7,#$A5: ready
spc_loop:
        .byte   $E4, $FD                        ; MOV A,$FD: timer 0 (the read clears it)
        .byte   $F0, <(spc_timer2 - (* + 1))    ; BEQ spc_timer2
        .byte   $60                             ; CLRC
        .byte   $84, $03                        ; ADC A,$03
        .byte   $C4, $03                        ; MOV $03,A
        .byte   $C4, $F5                        ; MOV $F5,A: port 1
        .byte   $8F, $18, $F2                   ; voice 1's ENVX
        .byte   $E4, $F3                        ; MOV A,$F3
        .byte   $C4, $04                        ; MOV $04,A
        .byte   $8F, $09, $F2                   ; voice 0's OUTX
        .byte   $E4, $F3                        ; MOV A,$F3
        .byte   $C4, $05                        ; MOV $05,A
        .byte   $C4, $F6                        ; MOV $F6,A: port 2
        .byte   $8F, $7C, $F2                   ; ENDX
        .byte   $E4, $F3                        ; MOV A,$F3
        .byte   $C4, $06                        ; MOV $06,A
        .byte   $C4, $F3                        ; MOV $F3,A: the write clears it
        .byte   $CD, $00                        ; MOV X,#$00
        .byte   $F5, $00, $20                   ; MOV A,!$2000+X: the echo buffer
        .byte   $C4, $07                        ; MOV $07,A
        .byte   $F5, $03, $20                   ; MOV A,!$2003+X
        .byte   $C4, $08                        ; MOV $08,A
        .byte   $E4, $03                        ; MOV A,$03
        .byte   $28, $07                        ; AND A,#$07
        .byte   $5D                             ; MOV X,A
        .byte   $E4, $03                        ; MOV A,$03
        .byte   $48, $5A                        ; EOR A,#$5A
        .byte   $D5, $05, $05                   ; MOV !$0505+X,A: into the sample
spc_timer2:
        .byte   $E4, $FF                        ; MOV A,$FF: timer 2 (the read clears it)
        .byte   $60                             ; CLRC
        .byte   $84, $09                        ; ADC A,$09
        .byte   $C4, $09                        ; MOV $09,A
        .byte   $E4, $F4                        ; MOV A,$F4
        .byte   $64, $02                        ; CMP A,$02
        .byte   $F0, <(spc_loop - (* + 1))      ; BEQ spc_loop
        .byte   $C4, $02                        ; MOV $02,A
        .byte   $C4, $F7                        ; MOV $F7,A: the answer
        .byte   $8F, $4C, $F2, $8F, $02, $F3    ; KON voice 1
        .byte   $8F, $6C, $F2                   ; FLG: echo writes on for even
        .byte   $E4, $02                        ; commands, off for odd ones
        .byte   $28, $01                        ; AND A,#$01
        .byte   $9F                             ; XCN A
        .byte   $1C                             ; ASL A
        .byte   $C4, $F3                        ; MOV $F3,A
        .byte   $2F, <(spc_loop - (* + 1))      ; BRA spc_loop
        .res    $0200 - (* - spc_start), $00
        .word   $0504, $0504                    ; $0500: sample 0 starts and loops at $0504
        .byte   $B3                             ; $0504: shift 11, loop, end
        .byte   $77, $77, $77, $77, $99, $99, $99, $99
spc_end:
        .word   0, $0300

.segment "HEADER"
        .byte   "PORTAVEL SOUND PATHS "
        .byte   $20, $00, $0A, $00, $02, $00, $00
        .word   $0000, $FFFF

.segment "VECTORS"
        .word   $FFFF, $FFFF, nmi, nmi, nmi, nmi, $FFFF, nmi    ; native
        .word   $FFFF, $FFFF, nmi, $FFFF, nmi, nmi, reset, nmi  ; emulation
