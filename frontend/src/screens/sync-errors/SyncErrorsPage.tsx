// The sync errors screen's place in the layout; its entries come with the screen itself.
export function SyncErrorsPage() {
  return <section className="screen" aria-label="sync-errors" />;
}
