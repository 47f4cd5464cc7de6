import i18next, { type FormatterModule, type i18n as I18n, type Resource } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { formatDate } from './dates';
import { chooseLanguage, type Language } from './language';
import { sendTrayLabels } from './trayLabels';

// "{{ date, dd-MM-yyyy à HH:mm:ss }}": a date value with its pattern, in the interface's
// language; every other value is inserted as given.
const dateFormatter: FormatterModule = {
  type: 'formatter',
  init: () => undefined,
  format: (value: unknown, pattern: string | undefined, lng: string | undefined) =>
    (value instanceof Date && pattern ? formatDate(value, pattern, lng ?? 'en') : value) as string,
  add: () => undefined,
  addCached: () => undefined,
};

export type CatalogueLoader = (language: Language) => Promise<Record<string, unknown>>;

// The catalogues are served with the page, never bundled, so both modes read the same files.
export const fetchCatalogue: CatalogueLoader = async (language) => {
  const response = await fetch(`/locales/${language}/translation.json`);
  if (!response.ok) throw new Error(`catalogue ${language}: HTTP ${response.status}`);
  return (await response.json()) as Record<string, unknown>;
};

export interface StartedI18n {
  i18n: I18n;
  // Settles once the tray labels went out (or were not needed); the page never waits for it.
  trayLabelsSent: Promise<void>;
}

export async function startI18n(
  preferred: readonly string[] = navigator.languages,
  load: CatalogueLoader = fetchCatalogue,
): Promise<StartedI18n> {
  const language = chooseLanguage(preferred);
  // French looks keys up in French, then English; English in English only.
  const lookup: Language[] = language === 'en' ? ['en'] : [language, 'en'];
  const loaded = await Promise.all(
    lookup.map(async (code) => {
      try {
        return [code, await load(code)] as const;
      } catch (error) {
        console.warn(`translation catalogue "${code}" did not load`, error);
        return [code, undefined] as const;
      }
    }),
  );
  const resources: Resource = {};
  for (const [code, catalogue] of loaded) {
    if (catalogue) resources[code] = { translation: catalogue };
  }

  const i18n = i18next.createInstance();
  await i18n.use(initReactI18next).use(dateFormatter).init({
    lng: language,
    fallbackLng: 'en',
    supportedLngs: ['en', 'fr'],
    resources,
    // Values are inserted as given; React escapes what it draws.
    interpolation: { escapeValue: false },
    // Failure messages become keys ("error." + message) and may hold ":" of their own.
    nsSeparator: false,
    returnNull: false,
  });

  const chosenLoaded = resources[language] !== undefined;
  const trayLabelsSent = chosenLoaded
    ? sendTrayLabels(i18n).catch((error: unknown) => console.warn('tray labels not sent', error))
    : Promise.resolve();
  return { i18n, trayLabelsSent };
}
