// The backend origin built into the program (set when the page is bundled); empty when
// the bundle was made without one, and then the page opens no event streams.
declare const __INKWARDEN_BACKEND_ORIGIN__: string | undefined;

export const builtInBackendOrigin: string =
    typeof __INKWARDEN_BACKEND_ORIGIN__ === "string" ? __INKWARDEN_BACKEND_ORIGIN__ : "";
