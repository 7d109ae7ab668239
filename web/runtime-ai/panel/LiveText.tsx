// A polite status that assistive technology announces. WebKitGTK tells it of a live region only when a
// block element comes into a region it already exposes: a region that arrives with its text, a changed
// text node or an inline element say nothing. So the region stays mounted, empty while there is nothing
// to say, and each text comes as a block of its own (a new one for a new text).
export function LiveText({
  text,
  className,
  textClassName,
  label,
  title,
}: {
  // "" leaves the region empty.
  text: string;
  className?: string;
  textClassName?: string;
  label?: string;
  title?: string;
}) {
  return (
    <div role="status" className={className} aria-label={label || undefined} title={title}>
      {text === "" ? null : (
        <div key={text} className={textClassName}>
          {text}
        </div>
      )}
    </div>
  );
}
