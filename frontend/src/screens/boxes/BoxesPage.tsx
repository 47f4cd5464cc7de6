// The boxes screen's place in the layout; its table comes with the boxes screen itself.
export function BoxesPage() {
  return <section className="screen" aria-label="boxes" />;
}
