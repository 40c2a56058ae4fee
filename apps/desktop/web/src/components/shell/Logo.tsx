import type { CSSProperties } from 'react';

export interface LogoProps {
  size?: number;
  className?: string;
  style?: CSSProperties;
}

/** The Corvantis mark: two outer bars (the core) around a tall centre bar (the pulse). */
export function Logo({ size = 24, className, style }: LogoProps) {
  return (
    <svg
      role="img"
      aria-label="Corvantis Logo"
      width={size}
      height={size}
      viewBox="0 0 48 48"
      fill="none"
      stroke="currentColor"
      strokeWidth={5}
      strokeLinecap="round"
      className={className}
      style={{ display: 'inline-block', verticalAlign: 'middle', ...style }}
    >
      <path className="logo-core" d="M10 14V34M38 14V34" />
      <path className="logo-pulse" d="M24 5V43" />
    </svg>
  );
}
