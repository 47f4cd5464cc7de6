import { format } from 'date-fns';
import { enGB, fr } from 'date-fns/locale';

// "{{ date, dd-MM-yyyy à HH:mm:ss }}": letters outside a-z and A-Z are printed as they are, so
// the pattern's own letters need no quoting; a word of Latin letters ("at") is written between
// single quotes, as date-fns reads it.
export function formatDate(value: Date, pattern: string, language: string): string {
  const quoted = pattern
    .split(/('[^']*')/)
    .map((part) => (part.startsWith("'") ? part : part.replace(/[^a-zA-Z\s\-:/.,]+/g, (text) => `'${text}'`)))
    .join('');
  return format(value, quoted.trim(), { locale: language === 'fr' ? fr : enGB });
}
