// Small answers for the boxes screen's tests: platform boxes, engine states and a signed-in
// bridge that lists them.
import { installFakeBridge, type Handler } from './fakeBridge';

export const org = (id: number, name: string) => ({ id, name });

export const box = (external_id: string, name: string, organization: { id: number; name: string } | null = null) => ({
  external_id,
  name,
  color_theme: { hexa_links: '#1f6feb' },
  organization,
});

// One box's entry of `sync_state`.
export const state = (status: number, extra: Record<string, unknown> = {}) => ({
  name: '',
  status,
  mode: 0,
  dirty: false,
  updatedAt: 0,
  progress: null,
  ...extra,
});

export function bridgeWith(boxes: unknown[], handlers: Record<string, Handler> = {}) {
  return installFakeBridge({
    auth_check: () => ({ signedIn: true }),
    get_boxes_page: () => ({ data: boxes, pagination: { per_page: 20 } }),
    ...handlers,
  });
}
