// Tests read the page's markup as text through the bundler's "?raw" import.
declare module "*?raw" {
  const text: string;
  export default text;
}
