// Property runs over outside input. In the tests each property runs a few hundred cases (seconds);
// with VISTELO_FUZZ_SECONDS set each runs that long, or 10 million cases if that comes first, and
// prints its figures.
import fc from "fast-check";
import { it } from "vitest";

export const FUZZ_SECONDS = Number(process.env.VISTELO_FUZZ_SECONDS ?? "0") || 0;
export const LONG = FUZZ_SECONDS > 0;
const SMOKE_RUNS = Number(process.env.VISTELO_FUZZ_RUNS ?? "0") || 200;

/** Long enough for the run the environment asks for. */
export const TIMEOUT_MS = LONG ? FUZZ_SECONDS * 1000 + 60_000 : 60_000;

/** Runs a property; fails with the smallest failing input fast-check found. */
export async function fuzz<T>(
  name: string,
  property: fc.IAsyncPropertyWithHooks<T> | fc.IPropertyWithHooks<T>,
  examples: T[] = [],
): Promise<void> {
  const started = Date.now();
  const details = await fc.check(property as fc.IAsyncProperty<T>, {
    numRuns: LONG ? 10_000_000 : SMOKE_RUNS,
    interruptAfterTimeLimit: LONG ? FUZZ_SECONDS * 1000 : undefined,
    // The tests' short runs take the same cases every time; the long runs new ones each time.
    seed: LONG ? undefined : 20261221,
    examples,
  });
  const seconds = (Date.now() - started) / 1000;
  if (LONG) {
    const rate = Math.round(details.numRuns / Math.max(seconds, 0.001));
    console.log(`fuzz ${name}: ${details.numRuns} runs in ${seconds.toFixed(0)} s (${rate} runs/s), findings ${details.failed ? 1 : 0}`);
  }
  if (details.failed) {
    throw new Error(
      `${name}: fails after ${details.numRuns} runs (seed ${details.seed}, path ${details.counterexamplePath}):\n` +
        `${fc.stringify(details.counterexample)}\n${String(details.errorInstance ?? details.error)}`,
    );
  }
}

/** One test that runs one property, with the time the run asks for. */
export function fuzzIt<T>(
  title: string,
  name: string,
  property: () => fc.IAsyncPropertyWithHooks<T> | fc.IPropertyWithHooks<T>,
  examples: T[] = [],
): void {
  it(title, () => fuzz(name, property(), examples), TIMEOUT_MS);
}

/** Any value a JSON text can carry, and texts that are not JSON at all. */
export const wireText = (shape: fc.Arbitrary<unknown>): fc.Arbitrary<unknown> =>
  fc.oneof(
    { weight: 6, arbitrary: shape.map((v) => JSON.stringify(v)) },
    { weight: 1, arbitrary: fc.string({ unit: "binary" }) },
    { weight: 1, arbitrary: fc.jsonValue().map((v) => JSON.stringify(v)) },
    { weight: 1, arbitrary: fc.anything() },
    { weight: 1, arbitrary: fc.uint8Array({ maxLength: 16 }).map((a) => a.buffer) },
  );

/** Numbers as a hostile peer sends them. */
export const anyNumber = fc.oneof(
  fc.double(),
  fc.integer(),
  fc.constantFrom(0, 1, -0, 0.5, 1.0000001, -1e-9, 1e308, -1e308, Number.NaN, Infinity, -Infinity),
);

/** Texts with the characters that break naive handling: surrogate halves, bidi controls, NUL. */
export const hostileText = (maxLength = 40): fc.Arbitrary<string> =>
  fc.oneof(
    fc.string({ unit: "grapheme", maxLength }),
    fc.string({ unit: "binary", maxLength }),
    fc
      .array(fc.constantFrom("a", "가", "😀", "\ud83d", "\ude00", "\u202e", "\u2067", "\u200f", "\0", " ", "\n", "e\u0301"), {
        maxLength,
      })
      .map((parts) => parts.join("")),
  );
