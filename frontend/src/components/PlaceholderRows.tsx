// Ten grey shimmering rows in the shape of a box row (icon and name, switch, menu) while a
// list loads.
export function PlaceholderRows({ label }: { label: string }) {
  return (
    <div className="placeholder-rows" role="status" aria-label={label}>
      {Array.from({ length: 10 }, (_, index) => (
        <div key={index} className="placeholder-row" aria-hidden="true">
          <span className="shimmer shimmer-icon" />
          <span className="shimmer shimmer-name" />
          <span className="shimmer shimmer-switch" />
          <span className="shimmer shimmer-menu" />
        </div>
      ))}
    </div>
  );
}
