export const languages = ['en', 'fr'] as const;
export type Language = (typeof languages)[number];

function isLanguage(code: string): code is Language {
  return (languages as readonly string[]).includes(code);
}

// Chosen once at start from the web view's preferred languages: an exact "fr" or "en"
// anywhere in the list wins, then the first entry whose base language is one of them,
// else English.
export function chooseLanguage(preferred: readonly string[]): Language {
  const exact = preferred.find(isLanguage);
  if (exact) return exact;
  for (const code of preferred) {
    const base = code.split('-')[0]?.toLowerCase() ?? '';
    if (isLanguage(base)) return base;
  }
  return 'en';
}
