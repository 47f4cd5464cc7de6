// What a user without any box sees instead of the tables.
import { useTranslation } from 'react-i18next';
import { openPlatformPageOrSay } from '../../state/openers';
import { BoxIcon } from '../../components/icons';
import { TaggedText } from '../../components/TaggedText';

export function AnyBoxes() {
  const { t } = useTranslation();
  return (
    <div className="any-boxes">
      <span className="any-boxes-icon">
        <BoxIcon size={56} />
      </span>
      <h2>{t('boxes.any.title')}</h2>
      <p>
        <TaggedText
          text={t('boxes.any.text')}
          part={(tag, content) =>
            tag === 2 ? (
              <button
                key={tag}
                type="button"
                className="link"
                onClick={() => void openPlatformPageOrSay('/pricing')}
              >
                {content}
              </button>
            ) : (
              <span key={tag}>{content}</span>
            )
          }
        />
      </p>
    </div>
  );
}
