// Placeholder translation unit; replaced by the module.
