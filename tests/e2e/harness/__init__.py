"""Fixtures and helpers shared by the end-to-end tests."""
