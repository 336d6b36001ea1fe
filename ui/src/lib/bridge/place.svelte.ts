// Where this page stands with the back end: a page of its own, or one that waits while Kivo is
// open in another tab of the browser (the back end holds a new page while another one is open,
// so that opening a second tab never ends the first tab's agents unasked).
export class PagePlace {
  #elsewhere = $state(false);

  /** True while the back end holds this page: Kivo is open in another tab. */
  get elsewhere(): boolean {
    return this.#elsewhere;
  }

  /** The back end answered the page's hello: held ({"elsewhere": true}) or registered. */
  answered(elsewhere: boolean): void {
    this.#elsewhere = elsewhere;
  }
}
