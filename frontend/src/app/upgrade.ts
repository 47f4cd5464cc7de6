// Records the version that runs in ".info" and runs the upgrade steps that lie between the
// version that ran last and this one. None are defined yet.
import semver from 'semver';
import { storeGet, storeSet, systemInfo } from '../bridge/commands';
import { createLogger } from '../bridge/logger';

export interface UpgradeStep {
  version: string;
  run(): Promise<void>;
}

export const upgradeSteps: UpgradeStep[] = [];

// Steps above the stored version up to the running one, oldest first.
export function stepsBetween(stored: string, running: string, steps: readonly UpgradeStep[]): UpgradeStep[] {
  if (!semver.valid(stored) || !semver.valid(running)) return [];
  return steps
    .filter((step) => semver.gt(step.version, stored) && semver.lte(step.version, running))
    .sort((a, b) => semver.compare(a.version, b.version));
}

export async function runUpgradeCheck(steps: readonly UpgradeStep[] = upgradeSteps): Promise<void> {
  try {
    const stored = await storeGet('.info', 'version');
    const { appVersion } = await systemInfo();
    if (stored === appVersion) return;
    await storeSet('.info', 'version', appVersion);
    if (typeof stored !== 'string') return;
    for (const step of stepsBetween(stored, appVersion, steps)) {
      createLogger('info', 'upgradeByVersion')(`Upgrade Tessary Drive to ${step.version}`);
      try {
        await step.run();
      } catch (error) {
        createLogger('error', 'upgradeByVersion')(error);
      }
    }
  } catch (error) {
    // Never stops the start.
    createLogger('error', 'useUpgradeScripts')(error);
    console.warn('upgrade check failed', error);
  }
}
