// The two codes the open-folder and open-in-VS-Code commands answer, as the page shows them.
import { translate } from "./i18n.svelte";
import { error_text } from "./tip";

/** The text of a failed open: its code translated, any other failure as the back end wrote it. */
export function open_failure_text(failure: unknown): string {
  const text = error_text(failure).trim();
  if (text === "VSCODE_MISSING") return translate("panel.vscodeMissing");
  if (text === "FOLDER_GONE") return translate("panel.folderGone");
  return error_text(failure);
}
