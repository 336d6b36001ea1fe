// A part of the page loaded the first time it is needed, not with the page: its value is state,
// so a view that asked for it draws it as soon as it is in.

export class Lazy<T> {
  readonly #load: () => Promise<T>;
  #loading: Promise<T> | null = null;
  #value = $state.raw<T | null>(null);

  constructor(load: () => Promise<T>) {
    this.#load = load;
  }

  /** What was loaded; null until it is in. Reading it before starts the load. */
  get value(): T | null {
    if (this.#value === null) this.load().catch(() => undefined);
    return this.#value;
  }

  /** Loads it once, however often asked; a load that failed is tried again on the next ask. */
  load(): Promise<T> {
    this.#loading ??= this.#load().then(
      (value) => (this.#value = value),
      (error: unknown) => {
        this.#loading = null;
        throw error;
      },
    );
    return this.#loading;
  }
}
