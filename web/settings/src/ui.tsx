// The small component kit of the settings page, on Radix primitives and cmdk.
import { Command } from "cmdk";
import { Check, ChevronsUpDown } from "lucide-react";
import { Popover } from "radix-ui";
import {
  forwardRef,
  useId,
  useState,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type ReactNode,
} from "react";

export function cx(...parts: (string | false | null | undefined)[]): string {
  return parts.filter(Boolean).join(" ");
}

type Variant = "primary" | "outline" | "ghost";

const VARIANTS: Record<Variant, string> = {
  primary: "bg-primary text-primary-foreground hover:opacity-90",
  outline: "border border-input bg-card hover:bg-muted",
  ghost: "hover:bg-muted",
};

export const Button = forwardRef<HTMLButtonElement, ButtonHTMLAttributes<HTMLButtonElement> & { variant?: Variant }>(
  function Button({ variant = "primary", className, type = "button", ...props }, ref) {
    return (
      <button
        ref={ref}
        type={type}
        className={cx(
          "inline-flex items-center justify-center gap-2 rounded-md px-4 text-sm font-medium whitespace-nowrap",
          "transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring",
          "disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4 [&_svg]:shrink-0",
          VARIANTS[variant],
          className,
        )}
        {...props}
      />
    );
  },
);

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Input(
  { className, ...props },
  ref,
) {
  return (
    <input
      ref={ref}
      className={cx(
        "w-full min-w-0 rounded-md border border-input bg-card px-3 text-sm placeholder:text-muted-foreground",
        "focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-ring",
        "aria-invalid:border-destructive disabled:opacity-50",
        className,
      )}
      {...props}
    />
  );
});

export function Card({
  children,
  className,
  ...rest
}: {
  children: ReactNode;
  className?: string;
  "aria-labelledby"?: string;
}) {
  return (
    <section className={cx("rounded-(--radius) border border-border bg-card shadow-xs", className)} {...rest}>
      {children}
    </section>
  );
}

export function CardHeader({ children }: { children: ReactNode }) {
  return <div className="flex items-start justify-between gap-4 p-5 pb-3">{children}</div>;
}

export function CardContent({ children }: { children: ReactNode }) {
  return <div className="flex flex-col gap-4 px-5 pb-5">{children}</div>;
}

export function FieldLabel({ htmlFor, children }: { htmlFor: string; children: ReactNode }) {
  return (
    <label htmlFor={htmlFor} className="w-fit text-sm font-medium">
      {children}
    </label>
  );
}

export function StatusLine({ children }: { children: ReactNode }) {
  return (
    <p role="status" className="min-h-5 text-sm text-muted-foreground">
      {children}
    </p>
  );
}

export function ErrorLine({ children }: { children: ReactNode }) {
  return (
    <p role="alert" className="text-sm break-all whitespace-pre-wrap text-destructive">
      {children}
    </p>
  );
}

export interface SelectOption {
  id: string;
  label: string;
}

export interface SearchableSelectProps {
  label: string;
  options: readonly SelectOption[];
  value: string | null;
  placeholder?: string;
  invalid?: boolean;
  searchText: string;
  noMatchesText: string;
  onChange(id: string): void;
}

// A single-choice list with fuzzy search; reports only a changed choice.
export function SearchableSelect(props: SearchableSelectProps) {
  const { label, options, value, placeholder, invalid, searchText, noMatchesText, onChange } = props;
  const [open, setOpen] = useState(false);
  const id = useId();
  const chosen = options.find((o) => o.id === value);
  return (
    <div className="flex min-w-0 flex-col gap-2">
      <FieldLabel htmlFor={id}>{label}</FieldLabel>
      <Popover.Root open={open} onOpenChange={setOpen}>
        <Popover.Trigger asChild>
          <button
            id={id}
            type="button"
            role="combobox"
            aria-label={label}
            aria-expanded={open}
            aria-invalid={invalid || undefined}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") {
                e.preventDefault();
                setOpen(true);
              }
            }}
            className={cx(
              "flex w-full min-w-0 items-center justify-between gap-2 rounded-md border border-input bg-card px-3 text-left text-sm",
              "focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-ring",
              "aria-invalid:border-destructive disabled:opacity-50",
            )}
          >
            <span className={cx("truncate", chosen === undefined && "text-muted-foreground")}>
              {chosen?.label ?? placeholder ?? ""}
            </span>
            <ChevronsUpDown className="size-4 shrink-0 opacity-60" aria-hidden />
          </button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content
            aria-label={label}
            align="start"
            sideOffset={4}
            className="z-50 w-(--radix-popover-trigger-width) rounded-md border border-border bg-card text-foreground shadow-md"
          >
            <Command defaultValue={value ?? undefined}>
              <Command.Input
                aria-label={`${searchText}: ${label}`}
                placeholder={`${searchText}…`}
                className="h-11 w-full border-b border-border bg-transparent px-3 text-sm outline-none placeholder:text-muted-foreground"
              />
              <Command.List className="max-h-[300px] overflow-y-auto p-1">
                <Command.Empty className="px-3 py-2 text-sm text-muted-foreground">{noMatchesText}</Command.Empty>
                {options.map((o) => (
                  <Command.Item
                    key={o.id}
                    value={o.id}
                    keywords={[o.label]}
                    onSelect={() => {
                      setOpen(false);
                      if (o.id !== value) onChange(o.id);
                    }}
                    className="flex cursor-default items-center justify-between gap-2 rounded-sm px-3 py-2 text-sm data-[selected=true]:bg-muted"
                  >
                    <span className="truncate">{o.label}</span>
                    {o.id === value && <Check className="size-4 shrink-0" aria-hidden />}
                  </Command.Item>
                ))}
              </Command.List>
            </Command>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
    </div>
  );
}
