// The save registry of the open notes: each mounted notes editor registers its save and hold
// under its tab id, so that the page can save every note before the window closes and hold a
// note's saves while it is renamed.

export interface RegisteredNote {
  /** Writes pending edits; settles when they (and every write before) are done. */
  save(): Promise<void>;
  /** The save of a closing tab or window: edits that cannot reach the note are kept aside. */
  save_last(): Promise<void>;
  hold(on: boolean): void;
}

export const note_editors = new Map<string, RegisteredNote>();

/** The last save of every open note, all at once. */
export async function save_all_notes(): Promise<void> {
  await Promise.allSettled([...note_editors.values()].map((note) => note.save_last()));
}

/**
 * Runs `work` with the note's saves held: its pending save is written first (under the old
 * name), saves asked for meanwhile wait, and the hold ends however the work ends.
 */
export async function with_note_held<T>(tab_id: string, work: () => Promise<T>): Promise<T> {
  const note = note_editors.get(tab_id);
  if (!note) return work();
  await note.save();
  note.hold(true);
  try {
    return await work();
  } finally {
    note.hold(false);
  }
}
