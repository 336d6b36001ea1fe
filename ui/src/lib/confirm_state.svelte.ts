// How many of the page's own confirmation dialogs are open, so the key map treats them as the
// modal dialogs they are.
class OpenConfirms {
  #count = $state(0);

  get open(): boolean {
    return this.#count > 0;
  }

  opened(): void {
    this.#count += 1;
  }

  closed(): void {
    this.#count = Math.max(0, this.#count - 1);
  }
}

export const open_confirms = new OpenConfirms();
