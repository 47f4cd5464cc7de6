// A size in bytes for people: "1.2 MB" in English, "1,2 Mo" in French (powers of 1000).
const units: Record<string, readonly string[]> = {
  en: ['B', 'KB', 'MB', 'GB', 'TB'],
  fr: ['o', 'ko', 'Mo', 'Go', 'To'],
};

export function formatBytes(bytes: number, language: string): string {
  const names = units[language] ?? units.en!;
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1000 && unit < names.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const number = new Intl.NumberFormat(language, { maximumFractionDigits: unit === 0 ? 0 : 1 }).format(value);
  return `${number}\u00a0${names[unit]}`;
}
