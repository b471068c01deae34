// The chat's code colours: the light and dark themes the code blocks switch between.
export const CODE_THEMES = ["github-light", "github-dark"] as const;
