import type { ComponentChildren, Ref } from "preact";

export function Button({
  kind,
  onClick,
  disabled,
  label,
  shortcut,
  buttonRef,
  children,
}: {
  kind: "primary" | "ghost" | "danger";
  onClick: () => void;
  disabled?: boolean;
  /** an accessible name beyond the visible text, which it starts with */
  label?: string;
  shortcut?: string;
  buttonRef?: Ref<HTMLButtonElement>;
  children: ComponentChildren;
}) {
  return (
    <button
      type="button"
      class={`btn ${kind}`}
      onClick={onClick}
      disabled={disabled}
      aria-label={label}
      aria-keyshortcuts={shortcut}
      ref={buttonRef}
    >
      {children}
    </button>
  );
}
