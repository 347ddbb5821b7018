"""Utility library of the tide-pool tools: logging, files, YAML and JSON configuration."""
