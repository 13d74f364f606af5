-- The account helpers run inside every policy check. As SQL functions with definer
-- rights they are never inlined and are planned afresh on every call; as PL/pgSQL
-- their plans are cached per connection. Same results, same rights.
create or replace function tarnwick_private.current_admin_id()
returns uuid
language plpgsql stable security definer
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  admin uuid;
begin
  if caller is null then
    return null;
  end if;
  select p.primary_admin_id into admin from public.a_tw_profiles p where p.id = caller;
  return coalesce(admin, caller);
end
$$;

create or replace function tarnwick_private.account_member_ids()
returns setof uuid
language plpgsql stable security definer
set search_path = ''
as $$
declare
  admin uuid := tarnwick_private.current_admin_id();
begin
  if admin is null then
    return;
  end if;
  return next admin;
  return query
    select p.id from public.a_tw_profiles p where p.primary_admin_id = admin and p.id <> admin;
end
$$;
