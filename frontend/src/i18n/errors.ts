// Catalogue key of a failure message: "error." + message. The sign-in's own
// "error-login-failure" is worded by the catalogue's "login-failure" entry.
export function errorKey(message: string): string {
  return message === 'error-login-failure' ? 'error.login-failure' : `error.${message}`;
}
