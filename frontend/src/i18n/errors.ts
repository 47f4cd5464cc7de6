// Catalogue key of a failure message: "error." + message. A few messages that are not words of
// the platform are worded by an entry of their own.
const ownEntries: Record<string, string> = {
  // The sign-in's own failure.
  'error-login-failure': 'error.login-failure',
  // The local server refused the page: its address (and so its access token) is not the one of
  // this start, e.g. a reload in a browser tab that lost it.
  'missing or wrong token': 'error.page-not-connected',
};

export function errorKey(message: string): string {
  return ownEntries[message] ?? `error.${message}`;
}
