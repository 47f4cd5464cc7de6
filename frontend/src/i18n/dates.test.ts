import { describe, expect, it } from 'vitest';
import en from '../../public/locales/en/translation.json';
import fr from '../../public/locales/fr/translation.json';
import { startI18n } from './setup';

describe('dates in texts', () => {
  it.each([
    // English says "at": a French word in an English line reads as a fault.
    [['en'], 'Synchronized on 05-03-2024 at 14:07:09'],
    [['fr'], 'Synchronisé le 05-03-2024 à 14:07:09'],
  ])('%j', async (preferred, text) => {
    const { i18n } = await startI18n(preferred, (code) => Promise.resolve(code === 'fr' ? fr : en));
    expect(i18n.t('boxes.cells.name.sync-time', { date: new Date(2024, 2, 5, 14, 7, 9) })).toBe(text);
  });
});
