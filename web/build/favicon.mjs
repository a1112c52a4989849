// Build step: the site's icon, favicon.ico, drawn here: a white Z on the toolbar's blue, 32x32,
// one 32-bit image in the icon file's BMP form.
import fs from "node:fs";

const [out] = process.argv.slice(2);
const size = 32;
const pixels = Buffer.alloc(size * size * 4);
const inZ = (x, y) => {
  if (x < 6 || x > 25 || y < 6 || y > 25) return false;
  if (y < 10 || y > 21) return true;               // the two bars
  const diagonal = 25 - Math.round(((y - 10) * 19) / 11);  // from the top right to the bottom left
  return x >= diagonal - 2 && x <= diagonal + 2;
};
for (let y = 0; y < size; ++y) {
  for (let x = 0; x < size; ++x) {
    const at = ((size - 1 - y) * size + x) * 4;  // the rows go from the bottom up
    const [b, g, r] = inZ(x, y) ? [255, 255, 255] : [0x3d, 0x30, 0x24];
    pixels.set([b, g, r, 255], at);
  }
}
const header = Buffer.alloc(40);
header.writeUInt32LE(40, 0);
header.writeInt32LE(size, 4);
header.writeInt32LE(size * 2, 8);  // the image and its mask, as icons count them
header.writeUInt16LE(1, 12);
header.writeUInt16LE(32, 14);
header.writeUInt32LE(pixels.length, 20);
const mask = Buffer.alloc((size * size) / 8);  // all shown: the alpha decides
const image = Buffer.concat([header, pixels, mask]);
const directory = Buffer.alloc(6 + 16);
directory.writeUInt16LE(1, 2);  // an icon
directory.writeUInt16LE(1, 4);  // one image
directory.writeUInt8(size, 6);
directory.writeUInt8(size, 7);
directory.writeUInt16LE(1, 10);
directory.writeUInt16LE(32, 12);
directory.writeUInt32LE(image.length, 14);
directory.writeUInt32LE(directory.length, 18);
fs.writeFileSync(out, Buffer.concat([directory, image]));
