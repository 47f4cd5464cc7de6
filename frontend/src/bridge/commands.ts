// One typed wrapper per native command (core/commands/README.md holds the single list). No
// other module of the page names a command.
import { invoke } from './invoke';

// --- base surface ---

// Value of one of the variables the host writes at start ("Failed" when it is not set).
export function readEnvVariable(key: string): Promise<string> {
  return invoke<string>('read_env_variable', { key });
}

// Hands the tray labels to the native side. Not waited for: the tray keeps its English
// labels if this fails, and nothing on the page depends on it.
export function setTranslations(translations: Record<string, string> = {}): void {
  invoke<null>('set_translations', { translations }).catch((error: unknown) => {
    console.warn('set_translations failed', error);
  });
}

export type AuthDataAnswer = string | { error: string };

export function getAuthData(): Promise<AuthDataAnswer> {
  return invoke<AuthDataAnswer>('get_auth_data');
}

export function setAuthData(value: string): Promise<null> {
  return invoke<null>('set_auth_data', { value });
}

export function deleteAuthData(): Promise<null> {
  return invoke<null>('delete_auth_data');
}

export interface UploadFile {
  url: string;
  filepath: string;
  filename: string;
  headers?: Record<string, string>;
}

export function uploadBoxResource(
  file: UploadFile & { sphereid: string; parentid: string },
): Promise<unknown> {
  return invoke('upload_box_resource', { headers: {}, ...file });
}

export function createBoxResourceVersion(
  file: UploadFile & { minor: string; major: string },
): Promise<unknown> {
  return invoke('create_box_resource_version', { headers: {}, ...file });
}

export function subscribeManyMqtt(subscriptions: string[]): Promise<null> {
  return invoke<null>('subscribe_many_mqtt', { subscriptions });
}

export function unsubscribeManyMqtt(subscriptions: string[]): Promise<null> {
  return invoke<null>('unsubscribe_many_mqtt', { subscriptions });
}

export interface Metadata {
  accessedAtMs: number;
  createdAtMs: number;
  modifiedAtMs: number;
  isDir: boolean;
  isFile: boolean;
  isSymlink: boolean;
  size: number;
  permissions: { readonly: boolean; mode: number };
}

export function fileMetadata(path: string): Promise<Metadata> {
  return invoke<Metadata>('plugin:fs-extra-nightly|metadata', { path });
}

export type LogLevel = 1 | 2 | 3 | 4 | 5;

export function writeLog(level: LogLevel, message: string, location: string): Promise<null> {
  return invoke<null>('plugin:log|log', { level, message, location });
}

// --- sign-in and account ---

// Whether the sign-in could be kept in the system's keyring ("unavailable": no Secret Service,
// or one that does not answer; the next start asks again). Absent from older answers.
export type CredentialStoreState = 'ok' | 'unavailable';

export type SignInAnswer =
  | { status: 'signed_in'; credentialStore?: CredentialStoreState }
  | { status: 'second_factor'; mfaType: MfaType; token: string };
export type MfaType = 'TOTP' | 'OTPtel';

export function authSignIn(login: string, password: string): Promise<SignInAnswer> {
  return invoke<SignInAnswer>('auth_sign_in', { login, password });
}

export function authSecondFactor(
  code: string,
  token: string,
  mfaType: MfaType,
): Promise<{ status: 'signed_in' | 'incomplete'; credentialStore?: CredentialStoreState }> {
  return invoke('auth_second_factor', { code, token, mfaType });
}

export function authCheck(): Promise<{ signedIn: boolean; credentialStore?: CredentialStoreState }> {
  return invoke('auth_check');
}

export function authCurrent(): Promise<{ login: string | null; isAuthenticated: boolean }> {
  return invoke('auth_current');
}

export function authLogOff(): Promise<null> {
  return invoke<null>('auth_log_off');
}

export function authReset(): Promise<null> {
  return invoke<null>('auth_reset');
}

export interface Profile {
  avatar: string | null;
  sname: string;
  fname: string;
  bio?: string;
  complete_name?: string;
  emails?: unknown;
  login?: string;
}

export function getProfile(): Promise<Profile> {
  return invoke<Profile>('get_profile');
}

export interface BoxesPage {
  data: unknown[];
  pagination: unknown;
}

export function getBoxesPage(page: number): Promise<BoxesPage> {
  return invoke<BoxesPage>('get_boxes_page', { page });
}

export function removeInstallNotice(): Promise<null> {
  return invoke<null>('remove_install_notice');
}

// --- sync engine ---

export interface PassProgress {
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
}

// "full": every file's content is kept in the box folder; "onDemand": the folder shows every
// item and a file's content is fetched when it is opened.
export type BoxStorage = 'full' | 'onDemand';

export interface BoxSyncState {
  name: string;
  status: 0 | 1 | 2 | 3;
  mode: 0 | 1 | 2;
  dirty: boolean;
  updatedAt: number;
  // Also a storage switch's fetching and the files fetched as they are opened.
  progress: PassProgress | null;
  // Absent from older answers: read as "full" (boxStorage).
  storage?: BoxStorage;
}

export function boxStorage(box: Pick<BoxSyncState, 'storage'> | undefined): BoxStorage {
  return box?.storage === 'onDemand' ? 'onDemand' : 'full';
}

export interface SyncSnapshot {
  boxes: Record<string, BoxSyncState>;
  errorCount: number;
  // The user paused all synchronisation (kept across restarts).
  paused?: boolean;
}

export function syncPause(): Promise<null> {
  return invoke<null>('sync_pause');
}

export function syncResume(): Promise<null> {
  return invoke<null>('sync_resume');
}

// The session's autostart entry ("Start at login").
export function autostartGet(): Promise<{ enabled: boolean }> {
  return invoke<{ enabled: boolean }>('autostart_get');
}

export function autostartSet(enabled: boolean): Promise<null> {
  return invoke<null>('autostart_set', { enabled });
}

export function syncControlStart(): Promise<null> {
  return invoke<null>('sync_control_start');
}

export function syncControlStop(): Promise<null> {
  return invoke<null>('sync_control_stop');
}

export function syncState(): Promise<SyncSnapshot> {
  return invoke<SyncSnapshot>('sync_state');
}

export function syncUpdateBoxesState(spheres: { external_id: string; name: string }[]): Promise<null> {
  return invoke<null>('sync_update_boxes_state', { spheres });
}

export function syncSubscribeSyncedBoxes(): Promise<null> {
  return invoke<null>('sync_subscribe_synced_boxes');
}

export function syncStartBox(externalId: string): Promise<null> {
  return invoke<null>('sync_start_box', { externalId });
}

export function syncDesyncBox(externalId: string, deleteFiles: boolean): Promise<null> {
  return invoke<null>('sync_desync_box', { externalId, deleteFiles });
}

export function syncForceBox(externalId: string): Promise<null> {
  return invoke<null>('sync_force_box', { externalId });
}

// Resolves once the switch has ended: switching to "full" downloads every file first (its
// progress comes in "sync://state" meanwhile). Rejects with a message to show as it is.
export function syncSetBoxStorage(externalId: string, storage: BoxStorage): Promise<null> {
  return invoke<null>('sync_set_box_storage', { externalId, storage });
}

// Empties the box's synchronised files into placeholders and drops the cached contents not
// open.
export function syncFreeUpSpace(externalId: string): Promise<{ freedBytes: number }> {
  return invoke<{ freedBytes: number }>('sync_free_up_space', { externalId });
}

// One entry of the sync errors screen, mapped by the engine; the page only translates it.
export interface SyncErrorEntry {
  id: string;
  // Names the catalogue texts: "sync-errors.operation.<entry>.title" and so on.
  entry: string;
  path: string;
  name: string;
  ext: string;
  resourceType: 'file' | 'folder';
  values: { message?: string; count?: number; paths?: string[] };
  choices: { id: number; labelKey: string }[];
}

// Per box (in the engine's order), only boxes with at least one entry.
export function syncErrors(): Promise<Record<string, SyncErrorEntry[]>> {
  return invoke('sync_errors');
}

export type SyncErrorChoice = SyncErrorEntry['choices'][number];

// A row of a box's errors table, grouped by the engine: entries of one kind make one row with a
// count, so a folder of thousands of refused files reads as one decision. Keys stay the same
// across answers, so a row keeps its open state while others come and go.
export type SyncErrorRow =
  | { kind: 'single'; key: string; entry: SyncErrorEntry }
  | {
      kind: 'group';
      key: string;
      // The group's first entry: names the kind and words the choices.
      entry: SyncErrorEntry;
      // Entries in the group (2 or more).
      count: number;
      // Every entry's id, listed by path.
      entryIds: string[];
      // The first entries by path (at most 100), the path or else the name of each.
      paths: string[];
      // The choices every entry of the group offers.
      choices: SyncErrorChoice[];
    };

export interface SyncErrorBox {
  // As the table header counts: a held mass deletion is one refused removal per item.
  count: number;
  rows: SyncErrorRow[];
}

// The errors screen's tables: per box (in the engine's order), only boxes with at least one
// entry. The engine groups, so the page never holds every entry of a large box.
export function syncErrorRows(): Promise<Record<string, SyncErrorBox>> {
  return invoke<Record<string, SyncErrorBox>>('sync_error_rows');
}

// Resolves once the choice's operations and the box's following pass have ended.
export function syncPickChoice(externalId: string, entryId: string, choiceId: number): Promise<null> {
  return invoke<null>('sync_pick_choice', { externalId, entryId, choiceId });
}

// One choice for many entries of a box at once (a group of the same kind): the entries that no
// longer exist or no longer offer that choice are skipped. Resolves once the steps and one pass
// of the box have ended.
export function syncPickChoices(
  externalId: string,
  entryIds: string[],
  choiceId: number,
): Promise<{ picked: number; skipped: number }> {
  return invoke('sync_pick_choices', { externalId, entryIds, choiceId });
}

// --- desktop services ---

export function openBoxFolder(subPath?: string): Promise<null> {
  return invoke<null>('open_box_folder', subPath === undefined ? {} : { subPath });
}

// Opens a page of the platform's web site (a path such as "/signup") in the system browser.
export function openPlatformPage(path: string): Promise<null> {
  return invoke<null>('open_platform_page', { path });
}

// A new e-mail to the support address, subject "Tessary Drive", in the system's mail program.
export function openSupportMail(): Promise<null> {
  return invoke<null>('open_support_mail');
}

export function openLogFolder(): Promise<null> {
  return invoke<null>('open_log_folder');
}

export interface SystemInfo {
  osType: string;
  osVersion: string;
  appName: string;
  appVersion: string;
  platform: string;
}

export function systemInfo(): Promise<SystemInfo> {
  return invoke<SystemInfo>('system_info');
}

export function copyText(text: string): Promise<null> {
  return invoke<null>('copy_text', { text });
}

export type StoreName = '.ui' | '.info';

export function storeEntries(store: StoreName): Promise<Record<string, unknown>> {
  return invoke('store_entries', { store });
}

// null when the key is not in the store.
export function storeGet(store: StoreName, key: string): Promise<unknown> {
  return invoke('store_get', { store, key });
}

export function storeSet(store: StoreName, key: string, value: unknown): Promise<null> {
  return invoke<null>('store_set', { store, key, value });
}

// Registers (or drops) the global Shift+Ctrl+P shortcut; false when the desktop cannot
// register it (headless, Wayland): the page then listens for the keys itself.
export function setResetShortcut(enabled: boolean): Promise<{ registered: boolean }> {
  return invoke('set_reset_shortcut', { enabled });
}

// "asked_in_page": there is no native dialog here; the page asks with its own modal and calls
// again with confirmed. On "yes" the program resets and ends, so the answer may never come.
export type ResetAnswer = { answer: 'no' } | { answer: 'ask_in_page' } | { answer: 'yes' } | null;

export function resetAndQuit(texts: { title: string; message: string }, confirmed = false): Promise<ResetAnswer> {
  return invoke<ResetAnswer>('reset_and_quit', { ...texts, confirmed });
}
