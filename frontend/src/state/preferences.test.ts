import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../testing/fakeBridge';
import { defaultPreferences, usePreferences } from './preferences';

afterEach(() => {
  delete window.__TESSARY__;
  usePreferences.setState(defaultPreferences);
});

describe('preferences', () => {
  it('read missing keys as their defaults and keep at most one sorting entry', async () => {
    installFakeBridge({
      store_entries: () => ({ sorting: [{ id: 'name', desc: true }, { id: 'status', desc: false }] }),
    });
    await usePreferences.getState().load();
    const { onboarding, sorting } = usePreferences.getState();
    expect({ onboarding, sorting }).toEqual({ onboarding: { closedInset: false }, sorting: [{ id: 'name', desc: true }] });
  });

  it('update the state, then write the key to ".ui"', async () => {
    const bridge = installFakeBridge();
    await usePreferences.getState().set('onboarding', { closedInset: true });
    expect(usePreferences.getState().onboarding).toEqual({ closedInset: true });
    expect(bridge.called('store_set')).toEqual([{ store: '.ui', key: 'onboarding', value: { closedInset: true } }]);
  });
});
