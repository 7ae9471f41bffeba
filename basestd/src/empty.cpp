// Placeholder translation unit for a box without sources yet.
