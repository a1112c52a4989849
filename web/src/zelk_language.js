// Highlighting for ZELK assembly, with the token classes of the editors' TextMate grammar.
import { StreamLanguage } from "@codemirror/language";

const mnemonics =
  /^(?:exit|jmp|cmp|je|jne|print|println|readstr|readint|push|pop|mov|add|sub|mul|div|xor)\b/i;
const seekModes = /^(?:absolute|forward|backward|fromend)\b/i;
const directives = /^\.(?:const|cell|string|record|bytes|include|macro|endm)\b/i;

export const zelkAssembly = StreamLanguage.define({
  name: "zelk",
  token(stream) {
    if (stream.eatSpace()) return null;
    if (stream.match(/^;.*/)) return "comment";
    if (stream.match(/^"(?:[^"\\]|\\.)*"?/)) return "string";
    if (stream.match(/^'(?:[^'\\]|\\.)*'?/)) return "string";
    if (stream.match(directives)) return "keyword";
    if (stream.match(/^[A-Za-z_][A-Za-z0-9_]*(?=\s*:)/)) return "labelName";
    if (stream.match(mnemonics)) return "keyword";
    if (stream.match(seekModes)) return "atom";
    if (stream.match(/^(?:0[xX][0-9A-Fa-f]+|[0-9]+)\b/)) return "number";
    if (stream.match(/^[[\]]/)) return "bracket";
    if (stream.match(/^[A-Za-z_][A-Za-z0-9_]*/)) return "variableName";
    stream.next();
    return null;
  },
  languageData: { commentTokens: { line: ";" } },
});
