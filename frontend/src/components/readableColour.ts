// A sphere's colour as text on white: kept when it reaches a 4.5:1 contrast ratio, otherwise
// darkened (same hue) until it does, as the palette's own text shades are.
function channels(hex: string): [number, number, number] | null {
  const match = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
  if (!match) return null;
  const digits = match[1]!.length === 3 ? [...match[1]!].map((d) => d + d).join('') : match[1]!;
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16)) as [number, number, number];
}

function luminance([r, g, b]: [number, number, number]): number {
  const linear = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

const cache = new Map<string, string>();

export function readableOnWhite(colour: string, fallback = '#59526d'): string {
  const known = cache.get(colour);
  if (known) return known;
  let rgb = channels(colour);
  let result = fallback;
  if (rgb) {
    for (let step = 0; step < 40 && 1.05 / (luminance(rgb) + 0.05) < 4.5; ++step) {
      rgb = rgb.map((c) => Math.floor(c * 0.92)) as [number, number, number];
    }
    result = `rgb(${rgb.join(' ')})`;
  }
  cache.set(colour, result);
  return result;
}
