// Order statistics for the network benchmark's figures.

/** The q-quantile of xs (the value at floor(q × n) of the sorted list), or null for none. */
export function quantile(xs, q) {
  if (!xs.length) return null;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

export const medP95 = (xs) => ({ median: quantile(xs, 0.5), p95: quantile(xs, 0.95) });
