// The catalogue's provider ids: all that the mount needs of the catalogue. The
// build writes the list itself in place of this module, so that the catalogue
// does not weigh on every page load unless another part of the script uses it.
import { PROVIDERS } from "../../shared/provider-catalog";

export const PROVIDER_IDS: readonly string[] = PROVIDERS.map((p) => p.id);
