import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import en from '../../public/locales/en/translation.json';
import fr from '../../public/locales/fr/translation.json';
import type { TessaryBridge } from '../bridge/invoke';
import type { Language } from './language';
import { startI18n } from './setup';

interface Call {
  command: string;
  args: Record<string, unknown>;
}

// A bridge that records every call and answers read_env_variable from a fixed environment.
function installFakeBridge(env: Record<string, string>): Call[] {
  const calls: Call[] = [];
  const fake: TessaryBridge = {
    invoke(command, args) {
      calls.push({ command, args });
      if (command === 'read_env_variable') return Promise.resolve(env[args.key as string] ?? 'Failed');
      if (command === 'set_translations') return Promise.resolve(null);
      return Promise.reject(`command ${command} not found`);
    },
    listen: () => () => undefined,
  };
  window.__TESSARY__ = fake;
  return calls;
}

const catalogues: Record<Language, Record<string, unknown>> = { en, fr };
const servedCatalogues = (code: Language) => Promise.resolve(catalogues[code]);
const trayCalls = (calls: Call[]) => calls.filter((c) => c.command === 'set_translations');

describe('tray label hand-over', () => {
  let calls: Call[];
  beforeEach(() => {
    calls = installFakeBridge({ API_BASE_URL: 'https://api.example.org/api' });
  });
  afterEach(() => {
    delete window.__TESSARY__;
  });

  it('sends the French labels once, host filled in from API_BASE_URL, notification placeholders kept', async () => {
    const { i18n, trayLabelsSent } = await startI18n(['de-CH', 'fr-CH'], servedCatalogues);
    await trayLabelsSent;
    expect(i18n.language).toBe('fr');
    expect(trayCalls(calls)).toEqual([
      {
        command: 'set_translations',
        args: {
          translations: {
            'open-drive': 'Ouvrir Tessary Drive',
            'open-website': 'Aller sur api.example.org',
            quit: 'Quitter',
            'sync-errors-notification-title': 'Nouvelles erreurs de synchronisation',
            'sync-errors-notification-body': '{{count}} nouvelles erreurs de synchronisation dans {{box}}',
            // The status texts as written: the native side fills in the count.
            'status-up-to-date': 'À jour',
            'status-syncing_one': 'Synchronisation de {{count}} box…',
            'status-syncing_other': 'Synchronisation de {{count}} boxes…',
            'status-errors_one': '{{count}} erreur de synchronisation',
            'status-errors_other': '{{count}} erreurs de synchronisation',
            'status-paused': 'En pause',
            'status-offline': 'Hors ligne',
            pause: 'Suspendre la synchronisation',
            resume: 'Reprendre la synchronisation',
          },
        },
      },
    ]);
  });

  it.each([[['en-US']], [['fr-CA', 'en']], [['de-DE']]])(
    'sends nothing when %j gives English',
    async (preferred) => {
      const { i18n, trayLabelsSent } = await startI18n(preferred, servedCatalogues);
      await trayLabelsSent;
      expect(i18n.language).toBe('en');
      expect(calls).toEqual([]);
    },
  );

  it('sends nothing when the French catalogue does not load, and falls back to English texts', async () => {
    const { i18n, trayLabelsSent } = await startI18n(['fr'], (code) =>
      code === 'fr' ? Promise.reject(new Error('HTTP 404')) : servedCatalogues(code),
    );
    await trayLabelsSent;
    expect(trayCalls(calls)).toEqual([]);
    expect(i18n.t('system-tray.quit')).toBe('Quit');
  });

  it('looks a key missing in French up in English, and a key missing in both gives the key', async () => {
    const partialFrench = { 'system-tray': { quit: 'Quitter' } };
    const { i18n } = await startI18n(['fr'], (code) =>
      Promise.resolve(code === 'fr' ? partialFrench : catalogues.en),
    );
    expect(i18n.t('system-tray.quit')).toBe('Quitter');
    expect(i18n.t('global.common.version')).toBe('Version');
    expect(i18n.t('no.such.key')).toBe('no.such.key');
  });

  it('only loads the English catalogue for an English interface', async () => {
    const loaded: Language[] = [];
    await startI18n(['en'], (code) => {
      loaded.push(code);
      return servedCatalogues(code);
    });
    expect(loaded).toEqual(['en']);
  });
});

describe('catalogues', () => {
  // Both files must hold the same keys, or a French interface silently shows English.
  const keys = (tree: object, prefix = ''): string[] =>
    Object.entries(tree).flatMap(([name, value]) =>
      value && typeof value === 'object' ? keys(value as object, `${prefix}${name}.`) : [`${prefix}${name}`],
    );

  it('hold the same keys in both languages', () => {
    expect(keys(fr).sort()).toEqual(keys(en).sort());
  });
});
