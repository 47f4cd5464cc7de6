import { format } from 'date-fns';
import { enGB, fr } from 'date-fns/locale';

// "{{ date, dd-MM-yyyy à HH:mm:ss }}": letters outside a-z and A-Z are printed as they are,
// so the pattern's own letters need no quoting; Latin words would, and the catalogue has none.
export function formatDate(value: Date, pattern: string, language: string): string {
  const quoted = pattern.replace(/[^a-zA-Z\s\-:/.,]+/g, (text) => `'${text}'`);
  return format(value, quoted.trim(), { locale: language === 'fr' ? fr : enGB });
}
