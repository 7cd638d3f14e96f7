import { useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';

interface Props {
  title: string;
  children: ReactNode;
  placement?: 'bottom' | 'right' | 'top';
}

const SHOW_DELAY_MS = 200;
const WINDOW_MARGIN = 4;

/** How far a box must move to lie inside the window, keeping a small margin. */
export function shiftIntoWindow(box: { left: number; right: number; top: number; bottom: number }, width: number, height: number) {
  let x = 0;
  if (box.right > width - WINDOW_MARGIN) x = width - WINDOW_MARGIN - box.right;
  if (box.left + x < WINDOW_MARGIN) x = WINDOW_MARGIN - box.left;
  let y = 0;
  if (box.bottom > height - WINDOW_MARGIN) y = height - WINDOW_MARGIN - box.bottom;
  if (box.top + y < WINDOW_MARGIN) y = WINDOW_MARGIN - box.top;
  return { x, y };
}

/** A text shown beside its child after the pointer or focus rests on it for a moment. */
export function Tooltip({ title, children, placement = 'bottom' }: Props) {
  const [open, setOpen] = useState(false);
  const [shift, setShift] = useState<CSSProperties | undefined>(undefined);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const tip = useRef<HTMLSpanElement>(null);
  const id = useId();

  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const show = () => {
    cancel();
    timer.current = setTimeout(() => setOpen(true), SHOW_DELAY_MS);
  };
  const hide = () => {
    cancel();
    setOpen(false);
    setShift(undefined);
  };
  useEffect(() => cancel, []);

  // Near the window's edges the text moves inward instead of being cut off.
  useLayoutEffect(() => {
    if (!open || !tip.current) return;
    const { x, y } = shiftIntoWindow(tip.current.getBoundingClientRect(), window.innerWidth, window.innerHeight);
    if (x !== 0 || y !== 0) setShift({ transform: `translate(${x}px, ${y}px)` });
  }, [open]);

  return (
    <span
      className="tooltip-anchor"
      onMouseEnter={show}
      onMouseLeave={hide}
      onFocus={show}
      onBlur={hide}
      aria-describedby={open ? id : undefined}
    >
      {children}
      {open && (
        <span ref={tip} role="tooltip" id={id} className={`tooltip tooltip--${placement}`} style={shift}>
          {title}
        </span>
      )}
    </span>
  );
}
