" ZELK assembly: the sources that zelk-asm reads.
autocmd BufRead,BufNewFile *.zasm setfiletype zasm
