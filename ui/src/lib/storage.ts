// The page's local storage: reads that fall back when a value is missing or unreadable, and
// writes that never throw and say whether they worked.

export function read_key(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores the value; false when the storage is missing, full or refused it. */
export function write_key(key: string, value: string): boolean {
  try {
    const storage = globalThis.localStorage;
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    // A full or refused storage keeps the page working; the value is simply not kept.
    return false;
  }
}

/** The stored value when it is one of `choices`, else `fallback`. */
export function read_choice<T extends string>(key: string, choices: readonly T[], fallback: T): T {
  const value = read_key(key);
  return value !== null && (choices as readonly string[]).includes(value) ? (value as T) : fallback;
}

/** The stored number when it is a finite, non-zero number, else `fallback`. */
export function read_number(key: string, fallback: number): number {
  const value = read_key(key);
  if (value === null || value.trim() === "") return fallback;
  const n = Number(value);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}
