" Vim syntax file for ZELK assembly, the language of zelk-asm (*.zasm).
if exists("b:current_syntax")
  finish
endif

" Mnemonics, directives and seek keywords are case-insensitive; names are not.
syntax case ignore
syntax keyword zasmInstruction exit jmp cmp je jne print println readstr readint
syntax keyword zasmInstruction push pop mov add sub mul div xor
syntax keyword zasmSeek absolute forward backward fromend
syntax match zasmDirective "\.\%(const\|cell\|string\|record\|bytes\|include\|endm\)\>"
syntax match zasmDirective "\.macro\>" nextgroup=zasmMacroName skipwhite
syntax case match

syntax match zasmMacroName "\h\w*" contained
syntax match zasmLabel "\<\h\w*\ze\s*:"
syntax match zasmNumber "\<\d\+\>"
syntax match zasmNumber "\<0[xX]\x\+\>"
syntax match zasmCell "[][]"
syntax match zasmEscape "\\[nrt0\\'\"]\|\\x\x\x" contained
syntax match zasmCharacter "'\%(\\[nrt0\\'\"]\|\\x\x\x\|[^'\\]\)'" contains=zasmEscape
syntax region zasmString start=+"+ skip=+\\\\\|\\"+ end=+"+ oneline contains=zasmEscape
syntax keyword zasmTodo TODO FIXME XXX contained
syntax match zasmComment ";.*$" contains=zasmTodo

highlight default link zasmInstruction Statement
highlight default link zasmSeek Constant
highlight default link zasmDirective PreProc
highlight default link zasmMacroName Function
highlight default link zasmLabel Label
highlight default link zasmNumber Number
highlight default link zasmCell Delimiter
highlight default link zasmEscape SpecialChar
highlight default link zasmCharacter Character
highlight default link zasmString String
highlight default link zasmTodo Todo
highlight default link zasmComment Comment

let b:current_syntax = "zasm"
