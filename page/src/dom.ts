// The page's one element lookup: by id, typed by the caller, null when the page lacks it (the
// unit tests build only the parts they need).

export function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}
