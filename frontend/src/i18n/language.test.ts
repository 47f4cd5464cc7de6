import { describe, expect, it } from 'vitest';
import { chooseLanguage } from './language';

describe('chooseLanguage', () => {
  it.each([
    { preferred: ['de-CH', 'fr-CH'], expected: 'fr' },
    { preferred: ['de-DE'], expected: 'en' },
    { preferred: ['en-GB', 'fr-FR'], expected: 'en' },
    // An exact "en" anywhere wins over a base-language match earlier in the list.
    { preferred: ['fr-CA', 'en'], expected: 'en' },
    { preferred: ['en-US', 'fr'], expected: 'fr' },
    { preferred: ['fr', 'en'], expected: 'fr' },
    { preferred: ['it', 'fr-BE', 'en-US'], expected: 'fr' },
    { preferred: ['frisian', 'french'], expected: 'en' },
    { preferred: [], expected: 'en' },
  ])('$preferred gives $expected', ({ preferred, expected }) => {
    expect(chooseLanguage(preferred)).toBe(expected);
  });
});
