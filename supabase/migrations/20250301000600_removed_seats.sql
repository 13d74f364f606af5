-- A seat user removed from an account (primary_admin_id cleared) becomes their own
-- admin. Matching rows by "user_id = admin id" then let them keep reading, deleting
-- and re-homing every row they wrote while a member. A row that names an account
-- belongs to that account alone; only a row written without one (by another client)
-- stays with its writer.

do $$
declare
  t text;
  mine constant text :=
    '(primary_admin_id = (select tarnwick_private.current_admin_id()) '
    'or (primary_admin_id is null and user_id = (select tarnwick_private.current_admin_id())))';
begin
  foreach t in array array['wtn_notes', 'tw_dockets', 'wtn_import_templates', 'wtn_import_staging'] loop
    execute format('drop policy if exists %I on public.%I', t || '_read', t);
    execute format('drop policy if exists %I on public.%I', t || '_update', t);
    execute format('drop policy if exists %I on public.%I', t || '_delete', t);
    -- Checking the new row with the same rule as the old one keeps a row in its
    -- account: it can neither be handed to another account nor dropped out of this one.
    execute format($f$
      create policy %1$I on public.%2$I for select to authenticated
        using %5$s;
      create policy %3$I on public.%2$I for update to authenticated
        using %5$s
        with check %5$s;
      create policy %4$I on public.%2$I for delete to authenticated
        using %5$s;
      $f$, t || '_read', t, t || '_update', t || '_delete', mine);
  end loop;
end
$$;

-- Counts one use of a template of the caller's account, by the same rule.
create or replace function public.increment_template_usage(p_template_id uuid)
returns void
language plpgsql
volatile security definer
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  admin uuid;
begin
  if caller is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  admin := tarnwick_private.current_admin_id();
  update public.wtn_import_templates t
     set times_used = coalesce(t.times_used, 0) + 1,
         last_used_at = now()
   where t.id = p_template_id
     and (t.primary_admin_id = admin
          or (t.primary_admin_id is null and t.user_id = admin));
  if not found then
    -- The same answer for a missing template and another account's, so the call
    -- tells nothing about other accounts.
    raise exception 'template % not found', p_template_id
      using errcode = 'P0002';
  end if;
end
$$;

revoke all on function public.increment_template_usage(uuid) from public, anon;
grant execute on function public.increment_template_usage(uuid) to authenticated;
