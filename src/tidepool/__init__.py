"""tide-pool: desk-work tools, one extension module per tool; `tide-pool <command>` runs one."""
